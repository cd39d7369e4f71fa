/*
 * Gives each RTPS sub-message kind byte a printable name for log messages. A kind not listed gets
 * an empty string, so callers such as the router log its hex value alongside.
 */
#include "passive/routing/SubmessageKindNames.h"

const char* SubmessageKindName(std::uint8_t kind) {
    switch (kind) {
    case 0x01: return "SUBMESSAGE_PAD";
    case 0x02: return "SUBMESSAGE_DATA";
    case 0x03: return "SUBMESSAGE_NOKEY_DATA";
    case 0x06: return "SUBMESSAGE_ACKNACK";
    case 0x07: return "SUBMESSAGE_HEARTBEAT";
    case 0x08: return "SUBMESSAGE_GAP";
    case 0x09: return "SUBMESSAGE_INFO_TS";
    case 0x0C: return "SUBMESSAGE_INFO_SRC";
    case 0x0D: return "SUBMESSAGE_INFO_REPLY_IP4";
    case 0x0E: return "SUBMESSAGE_INFO_DST";
    case 0x0F: return "SUBMESSAGE_INFO_REPLY";
    case 0x10: return "SUBMESSAGE_DATA_FRAG";
    case 0x11: return "SUBMESSAGE_NOKEY_DATA_FRAG";
    case 0x12: return "SUBMESSAGE_NACK_FRAG";
    case 0x13: return "SUBMESSAGE_HEARTBEAT_FRAG";
    case 0x14: return "SUBMESSAGE_RTPS_DATA_SESSION";
    case 0x15: return "SUBMESSAGE_RTPS_DATA";
    case 0x16: return "SUBMESSAGE_RTPS_DATA_FRAG";
    case 0x17: return "SUBMESSAGE_ACKNACK_BATCH";
    case 0x18: return "SUBMESSAGE_RTPS_DATA_BATCH";
    case 0x19: return "SUBMESSAGE_HEARTBEAT_BATCH";
    case 0x1A: return "SUBMESSAGE_ACKNACK_SESSION";
    case 0x1B: return "SUBMESSAGE_HEARTBEAT_SESSION";
    case 0x1C: return "SUBMESSAGE_APP_ACK";
    case 0x1D: return "SUBMESSAGE_APP_ACK_CONF";
    case 0x1E: return "SUBMESSAGE_HEARTBEAT_VIRTUAL";
    case 0x30: return "SUBMESSAGE_SEC_BODY";
    case 0x31: return "SUBMESSAGE_SEC_PREFIX";
    case 0x32: return "SUBMESSAGE_SEC_POSTFIX";
    case 0x33: return "SUBMESSAGE_SRTPS_PREFIX";
    case 0x34: return "SUBMESSAGE_SRTPS_POSTFIX";
    case 0x80: return "SUBMESSAGE_RTI_CRC";
    // The empty string is never null, so callers can append the result to a std::string directly.
    default: return "";
    }
}
