// The listing-line parser: one line of a LIST reply becomes the fields of a
// remote entry (CFTPItem). The column layout follows the listing's server
// type, which the parser may rewrite for the rest of the same listing.
//
// Order in which the forms are tried:
//   0. A line of white space alone yields no entry, whatever the type.
//   1. Type 1 (Windows NT): the line must begin with a date and time column;
//      when it does not, the type becomes 0 for this and the later lines.
//   2. By the type as it then stands: 1 Windows NT form, 2 and 6 VMS form
//      (blank and tab separated), 8 generic form, any other UNIX form.
//   3. UNIX form: a line whose first character names no entry kind is a
//      "total" summary (any case; no entry, type unchanged) or makes the type
//      8 and is read in the generic form; type 8 stays for the listing.
// A line the parser cannot use leaves the entry's name empty.
#pragma once

#include <string_view>

class CFTPItem;
class COleDateTime;

// Fills a freshly constructed listing entry from one line. serverType is
// the listing's own copy of the connection's type.
void ParseListingLine(CFTPItem& entry, int& serverType, std::string_view parentPath, std::string_view line);
// The same with the current time already fetched (null: fetched when a date
// needs it).
void ParseListingLine(CFTPItem& entry, int& serverType, std::string_view parentPath, std::string_view line,
                      const COleDateTime* now);

// The time the last ParseListingLine call on this thread read or was given
// for a date without a year; read now when that call needed none.
COleDateTime ListingLineTime();

// The decimal value of a text's leading digits (after white space), 0 when
// there are none; too large a value saturates at the 64-bit maximum.
unsigned long long ListingDecimalValue(std::string_view text);
