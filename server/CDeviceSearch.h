#pragma once
// The device search: printers that can be found right now on the local network,
// behind Bluetooth serial ports and on USB, as a JSON array for web pages.

#include <functional>

#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"

class CDeviceSearch {
public:
    enum Kind { kWifi = 1, kEthernet = 2, kBluetooth = 4, kUsb = 16 };

    // Where the search looks. The defaults use the machine's interfaces, serial ports
    // and sysfs; tests replace them.
    struct Sources {
        // Discovery device texts "mac|ip|port[|model]" for a probe mask (1 Ethernet,
        // 2 Wi-Fi); empty when nothing answered.
        std::function<XStringAList(int mask)> discover;
        std::function<XStringAList()> bluetoothPorts;
        std::function<XStringA(const XStringA& port)> bluetoothName;
        std::function<XStringAList()> usbPaths;
    };
    static Sources DefaultSources();

    // Answers whether the search may go on without administrator rights being asked
    // for. Asking the user and restarting elevated belongs to the router; until it is
    // wired in the answer is "not elevated, do not restart".
    using ElevationQuestion = std::function<bool()>;
    static bool NotElevatedNoRestart() { return false; }

    CDeviceSearch() : m_sources(DefaultSources()) {}
    explicit CDeviceSearch(Sources sources) : m_sources(std::move(sources)) {}

    // The JSON array for a search kind (1, 2, 4, 16; anything else searches all four).
    XStringA Search(int kind);

    static XStringA MakeDeviceListJson(const XStringAList& entries);

private:
    void AddNetwork(int kind, bool sharedKey, int& key, XStringAList& entries);
    void AddBluetooth(int& key, XStringAList& entries);
    void AddUsb(int& key, XStringAList& entries);

    Sources m_sources;
};
