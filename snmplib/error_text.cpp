// The library's string table: texts of the codes 31000 to 31219.
#include <cstdint>
#include <string>

namespace snmplib {

std::string snmp_error_text(int32_t code) {
  switch (code) {
    case 31000: return "OK";
    case 31001: return "Memory allocation error";
    case 31002: return "No Such Name";
    case 31003: return "Bad Value";
    case 31004: return "Read Only";
    case 31005: return "Generic Error";
    case 31010: return "BER API - Invalid Length";
    case 31011: return "BER API - Invalid Tag";
    case 31012: return "BER API - Overflow";
    case 31013: return "BER API - Short Buffer";
    case 31014: return "BER API - Invalid Object Element";
    case 31015: return "Undo Failed";
    case 31016: return "Authorization Error (User does not have rights to requested MIBs)";
    case 31017: return "Not Writable";
    case 31018: return "Inconsistent Name";
    case 31020: return "PDU API - Unrecognized PDU";
    case 31021: return "PDU API - Invalid ES";
    case 31022: return "PDU API - Invalid GT";
    case 31030: return "AUTH API - Invalid Version";
    case 31031: return "AUTH API - Invalid Message Type";
    case 31032: return "AUTH API - Triv Auth Failed";
    case 31040: return "Timeout";
    case 31041: return "Management API Select FD Errors";
    case 31042: return "Management API Trap Errors";
    case 31043: return "Management API Trap DUPINIT";
    case 31044: return "Management API No Traps";
    case 31200: return "Too many simultaneous queries";
    case 31201: return "Cannot Allocate Handle";
    case 31202: return "Cannot establish protocol";
    case 31203: return "Cannot allocate memory";
    case 31204: return "Parameter Error (OID or Address not set)";
    case 31205: return "Parameter Error (strArrOIDs not a string array, (VT_ARRAY | VT_BSTR))";
    case 31206: return "Parameter Error (Address, Port, or Community not set)";
    case 31207: return "Query type WALK only works with one OID";
    case 31208: return "Missing Session Handle Information";
    case 31209: return "SNMP Version 3 Authorization Requested, but no/short AuthKey is set.";
    case 31210: return "SNMP Version 3 Encryption Requested, but no/short Encryption Key is set";
    case 31211: return "Incoming Packet was not authorized.";
    case 31212: return "Privacy Salt Too Short (Decryption Error)";
    case 31213: return "Decryption Error";
    case 31214:
      return "SNMPv3 - Unsupported Security Level - Either the requested MIB is not readable for this username, "
             "or this username requires a higher level of authentication / encryption.";
    case 31215:
      return "SNMPv3 - Not in Time Windows - The agent determined that the packet's timeliness was not within "
             "the threshold.  Do another discovery to re-synchronize.";
    case 31216: return "SNMPv3 - Unknown UserName ";
    case 31217: return "SNMPv3 - Unknown EngineID";
    case 31218:
      return "SNMPv3 - Wrong Digests - The authentication digest did not match to the expected result, possible "
             "incorrect key/password.";
    case 31219: return "SNMPv3 - Decryption Error";
    default: return std::string();
  }
}

}  // namespace snmplib
