// Text rules of the machine-readable reports: JSON strings and numbers, XML
// attribute values and the CDATA form of captured output. Each function
// appends to `out`, so a whole event or document is built in one buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace runner::report {

// `value` in decimal.
void append_uint(std::string& out, std::uint64_t value);

// The shortest decimal that reads back as the same double, in plain notation:
// never an exponent, no decimal point when whole ("0", "2.5", "0.0000001",
// "1000000000000000000000"). A NaN or an infinity, which no duration or
// sample produces, comes out as "nan", "inf" or "-inf".
void append_real(std::string& out, double value);

// `text` between double quotes, escaped for JSON: \" \\ \b \t \n \f \r, any
// other code below 0x20 and 0x7F as \u00xx (lowercase hex), everything else
// as it is. Bytes that are not UTF-8 are first replaced, each maximal
// ill-formed sequence by one U+FFFD, so the string is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// How characters outside ASCII are written in XML: as they are (UTF-8), or
// as character references ("&#xFFFD;"), for readers that guess the encoding
// from the bytes instead of the declaration. Inside CDATA a reference is
// written between two sections, where XML allows it.
enum class XmlChars { Utf8, AsciiReferences };

// `text` escaped for an XML attribute value between double quotes: "&amp;",
// "&lt;", "&quot;"; tab, line feed and carriage return as "&#x9;", "&#xA;"
// and "&#xD;" so that attribute-value normalisation keeps them and the
// document stays on one line. Bytes that are not UTF-8 become U+FFFD as
// above, and characters that XML 1.0 does not allow at all are written as
// visible text (below).
void append_xml_attribute(std::string& out, std::string_view text, XmlChars chars = XmlChars::Utf8);

// Captured output as CDATA: the lossy UTF-8 text with "]]>" split as
// "]]]]><![CDATA[>", "<?" as "<]]><![CDATA[?", every line feed as
// "]]>&#xA;<![CDATA[" (a carriage return likewise as "]]>&#xD;<![CDATA[",
// since readers would turn it into a line feed inside CDATA), the empty
// sections those splits leave between two line breaks removed, and the
// whole wrapped in "<![CDATA[" ... "]]>"; so "x\n" gives
// "<![CDATA[x]]>&#xA;<![CDATA[]]>". A "<![CDATA[" that is part of the output
// itself is kept as text. The result holds no line break. Characters XML 1.0
// does not allow are written as visible text (below).
void append_cdata(std::string& out, std::string_view bytes, XmlChars chars = XmlChars::Utf8);

// Writes and empties the buffer it is handed; returns the output error.
using CdataDrain = std::function<std::error_code(std::string&)>;

// As append_cdata over `pieces` taken as one text, handing `out` to `drain`
// whenever it holds `chunk` bytes or more, so that a large output is never
// held whole in its escaped form. Every piece after the first must start
// with an ASCII letter (a piece then ends no "]]>", "<?" or UTF-8 sequence
// early). Stops at, and returns, the first error of `drain`.
[[nodiscard]] std::error_code append_cdata_drained(std::string& out,
                                                   std::span<const std::string_view> pieces,
                                                   XmlChars chars, std::size_t chunk,
                                                   const CdataDrain& drain);

// XML 1.0 allows neither the C0 controls other than tab, line feed and
// carriage return (0x00-0x08, 0x0B, 0x0C, 0x0E-0x1F) nor U+FFFE and U+FFFF,
// not even in CDATA or as character references. append_xml_attribute and
// append_cdata write each of them as the six characters of its JSON-style
// escape, a backslash, "u" and four lowercase hex digits ("\u001b",
// "\ufffe"), so the document stays well-formed and a reader still sees what
// was there. DEL (0x7F) is allowed and stays as it is.

}  // namespace runner::report
