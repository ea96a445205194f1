#pragma once
// CLabelConfig is defined with the other query builders.
#include "printing/languages/CKQTDeviceConfig.h"
