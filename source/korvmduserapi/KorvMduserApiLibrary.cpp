// The market-data library's own load hook does nothing: its work is done by the statics it carries.
