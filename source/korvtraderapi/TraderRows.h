// Which rows of the engine's request and callback lists the trading facade carries: the
// market-data rows belong to the other library, and ReqDumpMemDb the facade declares itself.
// KORV_TRADER_ROW(Name, code...) expands to code unless Name is one of the skipped rows;
// KORV_ROW_UNLESS(Prefix, Name, code...) does the same for a row list of its own.
#pragma once

#define KORV_TRADER_SKIP_ReqDumpMemDb ~, 1
#define KORV_TRADER_SKIP_ReqSubMarketData ~, 1
#define KORV_TRADER_SKIP_ReqUnSubMarketData ~, 1
#define KORV_TRADER_SKIP_OnRspSubMarketData ~, 1
#define KORV_TRADER_SKIP_OnRspUnSubMarketData ~, 1
#define KORV_TRADER_SKIP_OnRtnDepthMarketData ~, 1
#define KORV_TRADER_SKIP_OnRspDSOfflineInfo ~, 1

// A skipped name turns into two arguments, moving the 1 into second place; any other name
// leaves the 0 there.
#define KORV_TRADER_SECOND_(a, b, ...) b
#define KORV_TRADER_SECOND(...) KORV_TRADER_SECOND_(__VA_ARGS__)
#define KORV_TRADER_SKIPPED(Prefix, Name) KORV_TRADER_SECOND(Prefix##Name, 0, ~)
#define KORV_TRADER_CAT_(a, b) a##b
#define KORV_TRADER_CAT(a, b) KORV_TRADER_CAT_(a, b)
#define KORV_TRADER_KEEP_0(...) __VA_ARGS__
#define KORV_TRADER_KEEP_1(...)
#define KORV_ROW_UNLESS(Prefix, Name, ...) \
    KORV_TRADER_CAT(KORV_TRADER_KEEP_, KORV_TRADER_SKIPPED(Prefix, Name))(__VA_ARGS__)
#define KORV_TRADER_ROW(Name, ...) KORV_ROW_UNLESS(KORV_TRADER_SKIP_, Name, __VA_ARGS__)
