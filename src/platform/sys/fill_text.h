// User texts with placeholders: each "%s" of a pattern is replaced, in order,
// by the next value; placeholders without a value are left out.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

std::u16string FillText(std::u16string_view pattern,
                        std::initializer_list<std::u16string_view> values);
