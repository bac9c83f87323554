#include "Pdu.h"

#include <array>
#include <ctime>

namespace pdulink::phone {
namespace {

// GSM 7-bit default alphabet (TS 23.038 6.2.1), code -> Unicode.
constexpr std::array<char32_t, 128> kDefaultAlphabet = {
    U'@',    U'\u00A3', U'$',     U'\u00A5', U'\u00E8', U'\u00E9', U'\u00F9', U'\u00EC',
    U'\u00F2', U'\u00C7', U'\n',    U'\u00D8', U'\u00F8', U'\r',    U'\u00C5', U'\u00E5',
    U'\u0394', U'_',     U'\u03A6', U'\u0393', U'\u039B', U'\u03A9', U'\u03A0', U'\u03A8',
    U'\u03A3', U'\u0398', U'\u039E', 0x1B,    U'\u00C6', U'\u00E6', U'\u00DF', U'\u00C9',
    U' ',    U'!',     U'"',     U'#',     U'\u00A4', U'%',     U'&',     U'\'',
    U'(',    U')',     U'*',     U'+',     U',',     U'-',     U'.',     U'/',
    U'0',    U'1',     U'2',     U'3',     U'4',     U'5',     U'6',     U'7',
    U'8',    U'9',     U':',     U';',     U'<',     U'=',     U'>',     U'?',
    U'\u00A1', U'A',     U'B',     U'C',     U'D',     U'E',     U'F',     U'G',
    U'H',    U'I',     U'J',     U'K',     U'L',     U'M',     U'N',     U'O',
    U'P',    U'Q',     U'R',     U'S',     U'T',     U'U',     U'V',     U'W',
    U'X',    U'Y',     U'Z',     U'\u00C4', U'\u00D6', U'\u00D1', U'\u00DC', U'\u00A7',
    U'\u00BF', U'a',     U'b',     U'c',     U'd',     U'e',     U'f',     U'g',
    U'h',    U'i',     U'j',     U'k',     U'l',     U'm',     U'n',     U'o',
    U'p',    U'q',     U'r',     U's',     U't',     U'u',     U'v',     U'w',
    U'x',    U'y',     U'z',     U'\u00E4', U'\u00F6', U'\u00F1', U'\u00FC', U'\u00E0',
};

// Extension table (TS 23.038 6.2.1.1), reached through the escape 0x1B.
struct Extension {
  std::uint8_t code;
  char32_t ch;
};
constexpr std::array<Extension, 10> kExtension = {{
    {0x0A, U'\f'}, {0x14, U'^'}, {0x28, U'{'}, {0x29, U'}'}, {0x2F, U'\\'},
    {0x3C, U'['}, {0x3D, U'~'}, {0x3E, U']'}, {0x40, U'|'}, {0x65, U'\u20AC'},
}};

constexpr unsigned kSeptetsSingle = 160;
constexpr unsigned kSeptetsPerPart = 153;
constexpr unsigned kUnitsSingle = 70;
constexpr unsigned kUnitsPerPart = 67;
constexpr unsigned kMaxParts = 255;

std::uint8_t Bcd(int v) { return static_cast<std::uint8_t>(((v % 10) << 4) | ((v / 10) % 10)); }

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

void AppendSemiOctets(Bytes& out, std::string_view digits) {
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int lo = digits[i] - '0';
    int hi = i + 1 < digits.size() ? digits[i + 1] - '0' : 0xF;
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
}

std::u16string ToUtf16(std::u32string_view text) {
  std::u16string out;
  for (char32_t c : text) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Splits septets into parts of at most `limit`, never between an escape and
// the code it introduces.
std::vector<Bytes> SplitSeptets(const Bytes& septets, unsigned limit) {
  std::vector<Bytes> parts;
  std::size_t i = 0;
  while (i < septets.size()) {
    std::size_t limitEnd = std::min(septets.size(), i + limit);
    std::size_t end = i;
    while (end < limitEnd) {
      std::size_t step = septets[end] == 0x1B ? 2 : 1;
      if (end + step > limitEnd) break;
      end += step;
    }
    if (end == i) end = limitEnd;  // a lone escape at the very end
    parts.emplace_back(septets.begin() + static_cast<long>(i), septets.begin() + static_cast<long>(end));
    i = end;
  }
  return parts;
}

std::vector<std::u16string> SplitUnits(const std::u16string& units, unsigned limit) {
  std::vector<std::u16string> parts;
  std::size_t i = 0;
  while (i < units.size()) {
    std::size_t end = std::min(units.size(), i + limit);
    if (end < units.size() && units[end - 1] >= 0xD800 && units[end - 1] <= 0xDBFF) --end;
    parts.push_back(units.substr(i, end - i));
    i = end;
  }
  return parts;
}

}  // namespace

std::string ToHex(const Bytes& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

bool FromHex(std::string_view hex, Bytes& out) {
  out.clear();
  if (hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
  }
  return true;
}

bool DecodeUtf8(std::string_view text, std::u32string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    int extra;
    char32_t cp;
    if (c < 0x80) {
      extra = 0;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (extra > 0 && i + static_cast<std::size_t>(extra) >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      auto d = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

std::string EncodeUtf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool ToGsmSeptets(std::u32string_view text, Bytes& septets) {
  septets.clear();
  for (char32_t c : text) {
    bool found = false;
    for (std::size_t code = 0; code < kDefaultAlphabet.size(); ++code) {
      if (code != 0x1B && kDefaultAlphabet[code] == c) {
        septets.push_back(static_cast<std::uint8_t>(code));
        found = true;
        break;
      }
    }
    if (found) continue;
    for (const auto& e : kExtension) {
      if (e.ch == c) {
        septets.push_back(0x1B);
        septets.push_back(e.code);
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

std::u32string FromGsmSeptets(const Bytes& septets) {
  std::u32string out;
  for (std::size_t i = 0; i < septets.size(); ++i) {
    std::uint8_t s = septets[i] & 0x7F;
    if (s == 0x1B && i + 1 < septets.size()) {
      std::uint8_t code = septets[++i] & 0x7F;
      char32_t ch = U'?';
      for (const auto& e : kExtension)
        if (e.code == code) ch = e.ch;
      out.push_back(ch);
    } else if (s == 0x1B) {
      out.push_back(U' ');  // a lone escape at the end reads as a space
    } else {
      out.push_back(kDefaultAlphabet[s]);
    }
  }
  return out;
}

Bytes PackSeptets(const Bytes& septets, unsigned startBit) {
  std::size_t bits = startBit + septets.size() * 7;
  Bytes out((bits + 7) / 8, 0);
  for (std::size_t i = 0; i < septets.size(); ++i) {
    std::size_t pos = startBit + i * 7;
    unsigned value = septets[i] & 0x7Fu;
    std::size_t octet = pos / 8;
    unsigned shift = pos % 8;
    out[octet] = static_cast<std::uint8_t>(out[octet] | ((value << shift) & 0xFF));
    if (shift > 1) out[octet + 1] = static_cast<std::uint8_t>(out[octet + 1] | (value >> (8 - shift)));
  }
  return out;
}

Bytes UnpackSeptets(const Bytes& packed, unsigned count, unsigned startBit) {
  Bytes out;
  for (unsigned i = 0; i < count; ++i) {
    std::size_t pos = startBit + static_cast<std::size_t>(i) * 7;
    std::size_t octet = pos / 8;
    unsigned shift = pos % 8;
    if (octet >= packed.size()) break;
    unsigned value = packed[octet] >> shift;
    if (shift > 1 && octet + 1 < packed.size()) value |= static_cast<unsigned>(packed[octet + 1]) << (8 - shift);
    out.push_back(static_cast<std::uint8_t>(value & 0x7F));
  }
  return out;
}

Timestamp NowTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  Timestamp ts;
  ts.year = local.tm_year % 100;
  ts.month = local.tm_mon + 1;
  ts.day = local.tm_mday;
  ts.hour = local.tm_hour;
  ts.minute = local.tm_min;
  ts.second = local.tm_sec;
  ts.zoneQuarters = static_cast<int>(local.tm_gmtoff / 900);
  return ts;
}

bool ParseTimestamp(std::string_view text, Timestamp& out) {
  if (text.size() < 14 || !IsDigits(text.substr(0, 12))) return false;
  auto two = [&](std::size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
  Timestamp ts;
  ts.year = two(0);
  ts.month = two(2);
  ts.day = two(4);
  ts.hour = two(6);
  ts.minute = two(8);
  ts.second = two(10);
  char sign = text[12];
  std::string_view quarters = text.substr(13);
  if ((sign != '+' && sign != '-') || !IsDigits(quarters) || quarters.size() > 2) return false;
  int q = std::stoi(std::string(quarters));
  if (q > 79) return false;  // two BCD digits beside the sign bit
  ts.zoneQuarters = sign == '-' ? -q : q;
  if (ts.month < 1 || ts.month > 12 || ts.day < 1 || ts.day > 31 || ts.hour > 23 || ts.minute > 59 ||
      ts.second > 59)
    return false;
  out = ts;
  return true;
}

void AppendTimestamp(Bytes& out, const Timestamp& ts) {
  out.push_back(Bcd(ts.year));
  out.push_back(Bcd(ts.month));
  out.push_back(Bcd(ts.day));
  out.push_back(Bcd(ts.hour));
  out.push_back(Bcd(ts.minute));
  out.push_back(Bcd(ts.second));
  int q = ts.zoneQuarters < 0 ? -ts.zoneQuarters : ts.zoneQuarters;
  if (q > 79) q = 0;
  auto zone = Bcd(q);
  if (ts.zoneQuarters < 0) zone = static_cast<std::uint8_t>(zone | 0x08);
  out.push_back(zone);
}

bool AppendAddress(Bytes& out, std::string_view number, std::string& error) {
  bool international = !number.empty() && number[0] == '+';
  std::string_view digits = international ? number.substr(1) : number;
  if (IsDigits(digits)) {
    if (digits.size() > 20) {
      error = "number longer than 20 digits";
      return false;
    }
    out.push_back(static_cast<std::uint8_t>(digits.size()));
    out.push_back(international ? 0x91 : 0x81);
    AppendSemiOctets(out, digits);
    return true;
  }
  // Alphanumeric sender (TS 23.040 9.1.2.5: type of number 101).
  std::u32string text;
  Bytes septets;
  if (number.empty() || !DecodeUtf8(number, text) || !ToGsmSeptets(text, septets)) {
    error = "sender is neither a number nor a name in the GSM alphabet";
    return false;
  }
  if (septets.size() > 11) {
    error = "alphanumeric sender longer than 11 characters";
    return false;
  }
  Bytes packed = PackSeptets(septets);
  out.push_back(static_cast<std::uint8_t>((septets.size() * 7 + 3) / 4));  // useful semi-octets
  out.push_back(0xD0);
  out.insert(out.end(), packed.begin(), packed.end());
  return true;
}

bool AppendSmscField(Bytes& out, std::string_view number, std::string& error) {
  if (number.empty()) {
    out.push_back(0);
    return true;
  }
  bool international = number[0] == '+';
  std::string_view digits = international ? number.substr(1) : number;
  if (!IsDigits(digits) || digits.size() > 20) {
    error = "service centre must be digits with an optional leading +";
    return false;
  }
  out.push_back(static_cast<std::uint8_t>(1 + (digits.size() + 1) / 2));
  out.push_back(international ? 0x91 : 0x81);
  AppendSemiOctets(out, digits);
  return true;
}

int SmscFieldLength(const Bytes& pdu) {
  if (pdu.empty()) return -1;
  std::size_t len = 1 + pdu[0];
  return len <= pdu.size() ? static_cast<int>(len) : -1;
}

bool BuildDeliver(const DeliverRequest& request, std::vector<Bytes>& pdus, std::string& error) {
  pdus.clear();
  std::u32string text;
  if (!DecodeUtf8(request.text, text)) {
    error = "text is not valid UTF-8";
    return false;
  }
  Bytes head;  // service-centre field; the rest is built per part
  if (!AppendSmscField(head, request.smsc, error)) return false;
  Bytes address;
  if (!AppendAddress(address, request.sender, error)) return false;

  Bytes septets;
  bool gsm = !request.forceUcs2 && ToGsmSeptets(text, septets);
  std::uint8_t dcs = gsm ? 0x00 : 0x08;
  if (request.messageClass >= 0 && request.messageClass <= 3)
    dcs = static_cast<std::uint8_t>(dcs | 0x10 | request.messageClass);

  // Each part as (user-data length, user data without header).
  std::vector<std::pair<unsigned, Bytes>> bodies;
  bool concatenated;
  if (gsm) {
    concatenated = septets.size() > kSeptetsSingle;
    auto parts = concatenated ? SplitSeptets(septets, kSeptetsPerPart) : std::vector<Bytes>{septets};
    for (auto& p : parts) bodies.emplace_back(static_cast<unsigned>(p.size()), p);
  } else {
    std::u16string units = ToUtf16(text);
    concatenated = units.size() > kUnitsSingle;
    auto parts = concatenated ? SplitUnits(units, kUnitsPerPart) : std::vector<std::u16string>{units};
    for (auto& p : parts) {
      Bytes ud;
      for (char16_t u : p) {
        ud.push_back(static_cast<std::uint8_t>(u >> 8));
        ud.push_back(static_cast<std::uint8_t>(u & 0xFF));
      }
      bodies.emplace_back(static_cast<unsigned>(ud.size()), ud);
    }
  }
  if (bodies.size() > kMaxParts) {
    error = "text needs more than 255 parts";
    return false;
  }

  for (std::size_t i = 0; i < bodies.size(); ++i) {
    Bytes pdu = head;
    pdu.push_back(concatenated ? 0x44 : 0x04);  // SMS-DELIVER, no more messages, UDHI
    pdu.insert(pdu.end(), address.begin(), address.end());
    pdu.push_back(0x00);  // protocol identifier
    pdu.push_back(dcs);
    AppendTimestamp(pdu, request.time);
    Bytes udh;
    if (concatenated) {
      // IEI 00: concatenated message, 8-bit reference (TS 23.040 9.2.3.24.1).
      udh = {0x05, 0x00, 0x03, static_cast<std::uint8_t>(request.reference & 0xFF),
             static_cast<std::uint8_t>(bodies.size()), static_cast<std::uint8_t>(i + 1)};
    }
    const auto& [length, body] = bodies[i];
    if (gsm) {
      unsigned headerBits = static_cast<unsigned>(udh.size()) * 8;
      unsigned fill = (7 - headerBits % 7) % 7;
      Bytes packed = PackSeptets(body, headerBits + fill);
      std::copy(udh.begin(), udh.end(), packed.begin());
      pdu.push_back(static_cast<std::uint8_t>((headerBits + fill) / 7 + length));
      pdu.insert(pdu.end(), packed.begin(), packed.end());
    } else {
      pdu.push_back(static_cast<std::uint8_t>(udh.size() + length));
      pdu.insert(pdu.end(), udh.begin(), udh.end());
      pdu.insert(pdu.end(), body.begin(), body.end());
    }
    pdus.push_back(std::move(pdu));
  }
  return true;
}

bool BuildStatusReport(std::string_view smsc, int messageReference, std::string_view recipient,
                       int status, const Timestamp& time, Bytes& pdu, std::string& error) {
  pdu.clear();
  if (messageReference < 0 || messageReference > 255) {
    error = "message reference must be 0..255";
    return false;
  }
  if (status < 0 || status > 255) {
    error = "status must be 0..255";
    return false;
  }
  if (!AppendSmscField(pdu, smsc, error)) return false;
  pdu.push_back(0x06);  // SMS-STATUS-REPORT, no more messages
  pdu.push_back(static_cast<std::uint8_t>(messageReference));
  if (!AppendAddress(pdu, recipient, error)) return false;
  AppendTimestamp(pdu, time);  // when the centre took the message
  AppendTimestamp(pdu, time);  // discharge time
  pdu.push_back(static_cast<std::uint8_t>(status));
  return true;
}

int UserDataOctets(std::uint8_t dcs, unsigned udl) {
  // Alphabet from the coding group (TS 23.038 4): 0 = 7-bit, 1 = 8-bit, 2 = UCS2.
  int alphabet = 0;
  unsigned group = dcs >> 4;
  if (group <= 7) {
    alphabet = (dcs >> 2) & 3;
    if (alphabet == 3) alphabet = 0;  // reserved: treat as the default alphabet
  } else if (group == 0xE) {
    alphabet = 2;
  } else if (group == 0xF) {
    alphabet = (dcs & 0x04) ? 1 : 0;
  }
  if (alphabet == 0) return udl > 160 ? -1 : static_cast<int>((udl * 7 + 7) / 8);
  return udl > 140 ? -1 : static_cast<int>(udl);
}

std::string CheckSubmit(const Bytes& tpdu) {
  std::size_t at = 0;
  auto need = [&](std::size_t n) { return at + n <= tpdu.size(); };
  if (!need(2)) return "TPDU too short";
  std::uint8_t first = tpdu[0];
  if ((first & 0x03) != 0x01) return "not an SMS-SUBMIT";
  at = 2;  // first octet, message reference
  if (!need(2)) return "destination address missing";
  std::size_t digits = tpdu[at];
  if (digits > 20) return "destination address too long";
  std::size_t addressOctets = (digits + 1) / 2;
  at += 2;
  if (!need(addressOctets)) return "destination address truncated";
  at += addressOctets;
  if (!need(2)) return "protocol identifier or coding scheme missing";
  std::uint8_t dcs = tpdu[at + 1];
  at += 2;
  switch ((first >> 3) & 0x03) {  // validity-period format
    case 0: break;
    case 2: at += 1; break;
    default: at += 7; break;
  }
  if (!need(1)) return "validity period or user-data length missing";
  unsigned udl = tpdu[at++];
  int octets = UserDataOctets(dcs, udl);
  if (octets < 0) return "user-data length out of range";
  if (tpdu.size() - at != static_cast<std::size_t>(octets)) return "user data does not match its length";
  if ((first & 0x40) && (octets == 0 || static_cast<std::size_t>(tpdu[at]) + 1 > static_cast<std::size_t>(octets)))
    return "user-data header does not fit";
  return {};
}

}  // namespace pdulink::phone
