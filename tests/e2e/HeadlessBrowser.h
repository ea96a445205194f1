#pragma once
// Headless Chromium for the whole-program tests: opens one page and hands back the
// DOM it dumps once the page has loaded. Only the page's own requests to 127.0.0.1
// leave the browser: every background service is switched off. No flag touches
// certificate checking, so an https page is trusted only through the NSS database
// under the HOME the browser runs with.

#include <string>

// Where the browser is installed; tests skip when it is not.
inline constexpr const char* kChromium = "/usr/bin/chromium";

// True when kChromium can be run.
bool ChromiumInstalled();

// Runs the browser on pageUrl with its profile in profileDir and its standard error
// going to errorFile, and returns the DOM it dumps ("" when it gave none within the
// time). home, when not empty, is the HOME the browser runs with (the rest of the
// environment is the test's); empty keeps the test's own.
std::string DumpDom(const std::string& pageUrl, const std::string& profileDir, const std::string& errorFile,
                    const std::string& home = {});
