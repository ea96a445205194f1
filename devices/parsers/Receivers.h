#pragma once
// Receivers that the printing code registers per port and device id. Each is a plain
// function plus a context word handed back unchanged; results are ignored. Byte
// pointers passed to a receiver are valid only during the call. Receivers run on the
// thread that feeds the parser (the port's read thread, or the reading thread of a
// port without one); power-status receivers on the thread that notices the change.

// Reply data of one device.
typedef int (*DataReceiverCallback)(const unsigned char* data, int length, void* context);
// One automatic status report: status points to exactly 4 bytes.
typedef void (*AsbReceiverCallback)(const unsigned char* status, void* context);
// The port's link went on-line (true) or off-line (false).
typedef int (*PowerStatusReceiverCallback)(bool online, void* context);
// Hub alarm: kind 0x74 ("t", value is one of 1200-1204) or 0x75 ("u", code and value
// are the hub's two bytes).
typedef void (*HalvoAlarmReceiverCallback)(int kind, int code, int value, void* context);
// Device-list packet of a hub (device id 255).
typedef int (*PnPEventCallback)(const unsigned char* payload, int length, void* context);

// Status event values of the hub's "t" control packet.
enum HalvoStatusEvent {
    HALVO_STATUS_1200 = 1200,  // status byte 0
    HALVO_STATUS_1201 = 1201,  // status byte 1
    HALVO_STATUS_1202 = 1202,  // status byte 2
    HALVO_STATUS_1203 = 1203,  // status byte 4 or 6
    HALVO_STATUS_1204 = 1204,  // any other status byte
};
