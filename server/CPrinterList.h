#pragma once
// The printer list web pages ask for: every logical printer with its model and the
// model's printable size from the device catalogue.

#include <string>
#include <vector>

#include "foundation/XStringA.h"

class CDeviceInfo;
class CPelorinSDKConfig;

// A JSON string literal (quotes included) for text, escaped by a JSON writer so names
// from settings, devices or the network can never break the reply.
std::string JsonQuoted(const XStringA& text);

// {"printers":[...]} of the printers whose printer type equals filter (-1: all), in
// the order given. A model the catalogue does not know lists width and length 0.
XStringA MakePrinterList(const std::vector<const CDeviceInfo*>& printers, int filter);

// The same list built from the printer sections of the settings file.
XStringA GetPrinterList(CPelorinSDKConfig& config, int filter);
