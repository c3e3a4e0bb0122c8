// The DFT file the run reads, and the one owner of all the launcher holds
// of it: its handle, from its opening to its close; its head, gathered as
// it is read; and the bytes read past line 1, which go out after the new
// line 1, followed by the rest of the file.
#pragma once

#include <cstddef>
#include <string>

#include "dft_file.hpp"
#include "failure.hpp"
#include "platform.hpp"
#include "text_mode.hpp"

namespace zok {

class input {
public:
    input() = default;
    input(const input&) = delete;
    input& operator=(const input&) = delete;
    ~input();  // closes it, if still open

    // Opens a regular file for reading. A last component that does not
    // exist in that spelling is found without regard to letter case.
    // Directories, FIFOs and devices are refused without blocking.
    bool open(const char* path, failure& why);
    // Closes it, nothing of it read, where that cannot fail what matters.
    void let_go();
    // Reads it until its head is in: six lines, or the end of its data.
    bool read_head(failure& why);
    // Writes what follows line 1 to `out`, in text mode: the bytes in hand,
    // then what is left to read, decoded and encoded again.
    copy_end copy_rest(text_writer& out, failure& why);
    // Closes it once it is read: a failure there may mean a read that went
    // wrong unseen.
    bool close(failure& why);

    // Its name as found on disk.
    const std::string& name() const { return name_; }
    // What it was when it was opened.
    const platform::file_info& info() const { return info_; }
    const dft::head& head() const { return head_; }

private:
    struct reader;
    static bool read_some(void* from, char* into, std::size_t room, std::size_t& got);
    bool read(char* into, std::size_t room, std::size_t& got, failure& why);

    std::string name_;
    platform::handle h_ = platform::no_handle;
    platform::file_info info_;
    dft::head head_;
    // What followed line 1, from line 2 to where the file was left, where
    // the head's last read brought line 2 in; else the rest is read again
    // from line 2 on.
    char* held_ = nullptr;
    std::size_t held_size_ = 0;
    bool in_hand_ = false;
};

}  // namespace zok
