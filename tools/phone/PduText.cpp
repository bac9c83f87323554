// Texts of the simulated phone's PDUs: hex, UTF-8, the GSM 7-bit default
// alphabet with its extension table, and septet packing.
#include "Pdu.h"

#include <array>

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

}  // namespace pdulink::phone
