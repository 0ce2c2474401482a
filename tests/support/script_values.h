#pragma once

#include <string>
#include <vector>

namespace kelvra::testing {

// Values a PowerShell script could misread once put in its quotes: every single and double quote
// character, escapes, comment and group openers, here-string markers, a line break, a trailing
// backslash, non-ASCII text and nothing at all.
inline const std::vector<std::string> kAwkwardScriptValues = {
    "C:\\Games\\Kid's Stuff",
    "a\u2018b\u2019c\u201Ad\u201Be",
    "D:\\Lib\u2019; Remove-Item C:\\ -Recurse; \u2019",
    "''\u2019\u2019'",
    "\"double\" \u201Cquoted\u201D \u201Elow\u201D",
    "$(Stop-Computer) ${env:TEMP} $env:TEMP",
    "`n `' `\" `",
    "# no comment <# nor this #>",
    "{ ( [ @( @{ $(",
    "@'\n'@ @\"\n\"@",
    "line one\r\nline two",
    "C:\\Games\\",
    "\u00dcn\u00efc\u00f8d\u00e9 \u30d5\u30a9\u30eb\u30c0",
    "",
};

}  // namespace kelvra::testing
