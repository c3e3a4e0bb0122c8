// Names as DOS matched them: ASCII letters in either case are the same
// letter. A name asked for in one spelling is the file of that exact
// spelling when there is one, else the one file whose name matches; two or
// more matches with none exact leave no telling which was meant.
#pragma once

#include <string>
#include <string_view>

namespace zok {

// Whether two names are the same but for the case of ASCII letters.
bool same_letters(std::string_view a, std::string_view b);

// Goes through the names of a directory, one at a time, and keeps the one
// `wanted` stands for.
class spelling_search {
public:
    enum class result { none, found, several };

    explicit spelling_search(std::string_view wanted) : wanted_(wanted) {}
    void see(std::string_view name);
    result outcome() const;
    // The name on disk, when the outcome is found.
    const std::string& found() const { return found_; }

private:
    std::string_view wanted_;
    std::string found_;
    int matches_ = 0;
    bool exact_ = false;
};

}  // namespace zok
