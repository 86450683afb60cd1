#include "SharedLib/contract/ExtraCode.h"

#include "Platform/Foundation/Utf8.h"

namespace contract {

ExtraCodeCheck checkExtraCode(std::string_view text) {
    ExtraCodeCheck out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        const auto c = plat::nextCodePoint(text, i);
        if (!c) ++i;  // a byte that does not decode is kept as it is
        if (c && refusedAsExtraCode(*c)) out.refused = true;
        else out.usable.append(text.substr(from, i - from));
    }
    return out;
}

std::string usableExtraCode(std::string_view text) { return checkExtraCode(text).usable; }

} // namespace contract
