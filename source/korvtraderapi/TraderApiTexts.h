// Every text that the trading facade prints or returns, with its printf format, in one place.
#pragma once

namespace korv_trader {
namespace text {

constexpr char kFrontConnected[] = "connected with front\n";
constexpr char kQryFrontConnected[] = "connected with qryfront\n";
constexpr char kQryFrontDisconnected[] = "disconnected with qryfront,reason=%d\n";

// GetVersion: the banner and the two numbers it is read from, as the login carries them.
constexpr char kVersionBanner[] = "Win32 HalvoOptionAPI V2.05.15";
constexpr char kVersionMajor[] = "2";
constexpr char kVersionMinor[] = "05";

// Names of the two engines behind every facade.
constexpr char kTraderEngineName[] = "TraderApi";

} // namespace text
} // namespace korv_trader
