// What went wrong and why, and what the launcher says: a failure as its
// steps record it, and the lines it writes on the standard streams.
#pragma once

#include <string>
#include <string_view>

#include "platform.hpp"
#include "reasons.hpp"

namespace zok {

// Why an operation failed: the file concerned, the step that failed and the
// cause, as the system's layer classified its error number or as the
// launcher refused.
struct failure {
    std::string file;
    step at = step::open;
    known_error cause = known_error::other;
    // The system's error number, for a cause without words of the launcher's.
    platform::error code = platform::ok;
    bool failed = false;
    // The file was being written in place when the step failed: it may
    // hold part of the new text.
    bool touched = false;

    explicit operator bool() const { return failed; }
};

// Both record the cause and return false, for `return fail(...)`: the
// system's error as its layer classifies it, or the launcher's refusal.
bool fail(failure& why, step at, platform::error code);
bool refuse(failure& why, step at, known_error cause);

// What a run has to tell, recorded by its steps in one place and told by
// main alone: why the run stopped, once a step returned false, and a step
// that failed without undoing what was done (a file the system would not
// remove, a folder it would not flush).
struct outcome {
    failure why;
    failure warning;
};
// Records a warning about `file`, in place of any earlier one.
void warn(outcome& run, const std::string& file, step at, platform::error code);

// Text in text mode to a standard stream.
void put_text(platform::stream to, std::string_view text);
// A message of the launcher's own on standard error: "zok_dep: " and the
// line, ended as this system ends lines.
void put_message(std::string_view line);
// "zok_dep: file : step : reason".
void report(const failure& why);
// A line of the launcher's own on standard output, ended as this system
// ends lines.
void put_line(const char* line);

}  // namespace zok
