// Every text that the market-data facade returns, in one place; it prints nothing.
#pragma once

namespace korv_mduser {
namespace text {

// GetVersion: the same banner and numbers as the trading library's.
constexpr char kVersionBanner[] = "Win32 HalvoOptionAPI V2.05.15";
constexpr char kVersionMajor[] = "2";
constexpr char kVersionMinor[] = "05";

constexpr char kEngineName[] = "MduserApi";

} // namespace text
} // namespace korv_mduser
