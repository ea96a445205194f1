#pragma once
// The print server's settings file: "tamrik.ini" (else "VorelBrowser.ini") in the
// program folder, with one settings section ("Tamrik", else "VorelBrowser") and one
// section per logical printer. Getters fall back to fixed defaults; every setter
// saves the file at once. All locking is the store's own.

#include "foundation/IniFile.h"
#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"

class CPelorinSDKConfig {
public:
    CPelorinSDKConfig() = default;
    virtual ~CPelorinSDKConfig() = default;
    CPelorinSDKConfig(const CPelorinSDKConfig&) = delete;
    CPelorinSDKConfig& operator=(const CPelorinSDKConfig&) = delete;

    // Reads the file from disk again, replacing what the store held. False when
    // neither file exists or it cannot be read; the getters then give defaults.
    bool Load();
    // "Tamrik", "VorelBrowser" or empty when the loaded file has neither section.
    XStringA GetSection();
    const XStringA& GetFileName() const { return m_fileName; }

    int GetListenPort();
    bool GetShowWindow();
    bool GetCheckDupReq();
    bool GetDeviceLog();
    bool GetUseCertificate();
    bool GetThruPassMode();
    XStringA GetThruPassIP();
    int GetThruPassPort();
    int GetConnectionTimeout();

    // Setters return false when nothing could be written: no settings section, a
    // value the file cannot hold (CR, LF, NUL) or a failed save.
    bool SetListenPort(int port);
    // "ShowWindow|DeviceLog|CheckDupReq|UseCertificate"; the parts are written as given.
    bool SetOptionFlags(const XStringA& flags);
    bool SetThruPassIP(const XStringA& ip);
    bool SetThruPassPort(int port);
    bool SetThruPassMode(bool on);

    // Printer sections in file order (every section but the three reserved ones).
    XStringAList GetDeviceNames();
    // "name|type|model|portType|portName" from that section (defaults for missing keys).
    XStringA GetDevice(const XStringA& name);
    // Writes the printer described; false for a description that does not parse, a
    // reserved section name or a text the file cannot hold.
    bool SetDevice(const XStringA& description);
    bool RemoveDevice(const XStringA& name);
    bool ExistsPortName(const XStringA& portName);

    static bool IsReservedSection(const XStringA& name);
    // A logical name the file and the device description can hold: not empty, not a
    // settings section, no CR, LF or NUL, no "[", "]" or "=" and no "|" (the
    // description's separator).
    static bool IsValidDeviceName(const XStringA& name);
    // A TCP port number a server can listen on (1 to 65535).
    static bool IsValidPort(int port) { return port >= 1 && port <= 65535; }

    // Defaults of the settings keys.
    static constexpr int kDefaultListenPort = 18080;
    static constexpr bool kDefaultShowWindow = true;
    static constexpr bool kDefaultCheckDupReq = false;
    static constexpr bool kDefaultDeviceLog = false;
    static constexpr bool kDefaultUseCertificate = false;
    static constexpr bool kDefaultThruPassMode = false;
    static constexpr int kDefaultThruPassPort = 18080;
    static constexpr int kDefaultConnectionTimeout = 5000;

private:
    int ReadInt(const XStringA& section, const char* key, int defaultValue);
    bool ReadBool(const XStringA& section, const char* key, bool defaultValue);
    bool WriteSetting(const char* key, const XStringA& value);

    XStringA m_fileName;
    IniFile m_ini;
};
