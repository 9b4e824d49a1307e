// A depth market-data record that the test front publishes, as the hex its publish command takes.
#pragma once

namespace korv_test {

// TradingDay "20261215", ExchangeID '1', StockCode "10000001": the rest of the record is zero.
inline constexpr char kDepthBytes[] = "3230323631323135"
                                      "00"
                                      "31"
                                      "313030303030303100"
                                      "0000";

} // namespace korv_test
