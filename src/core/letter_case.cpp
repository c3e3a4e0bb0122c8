#include "letter_case.hpp"

namespace zok {

namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

void spelling_search::see(std::string_view name)
{
    if (exact_ || !same_letters(name, wanted_))
        return;
    ++matches_;
    if (name == wanted_ || matches_ == 1) {
        exact_ = name == wanted_;
        found_.assign(name);
    }
}

spelling_search::result spelling_search::outcome() const
{
    if (exact_ || matches_ == 1)
        return result::found;
    return matches_ == 0 ? result::none : result::several;
}

}  // namespace zok
