// RUN.COM: runs a program with its standard output and standard error in
// files, and writes its exact exit status to a third, which COMMAND.COM can
// do neither of (no redirection of standard error; `if errorlevel` tests
// only "at least").
//
//   RUN OUT ERR STATUS PROGRAM [TAIL]
//
// PROGRAM is started with INT 21h 4B00h, TAIL (all that follows its name,
// the separating space included, as COMMAND.COM passes it) as its command
// tail and a copy of the environment. STATUS gets the exit code, or
// "start failed N" with DOS's error code. ERR the same name as OUT gives both
// handles one file and one position in it, as a console has: what either
// writes comes after what both wrote before. With ZOK_ROOM=K in the
// environment, PROGRAM gets only K KiB of memory, as it would with
// resident programs before it; with ZOK_HANDLES=K, only K free handles,
// as under a caller that left files open for it to inherit.
#include <cstdint>

#include "dos_io.hpp"

using namespace zok;
using namespace zok::dos_test;

namespace {

void force_handle(std::uint16_t from, std::uint16_t onto)
{
    dos::registers r;
    r.ax = 0x4600;
    r.bx = from;
    r.cx = onto;
    dos::call(r);
}

std::uint16_t duplicate(std::uint16_t handle)
{
    dos::registers r;
    r.ax = 0x4500;
    r.bx = handle;
    dos::call(r);
    return r.ax;
}

// Takes all free memory but `kib` KiB (and the block header DOS puts
// before them): the largest block is what a program started next gets.
void leave_only(const char* kib)
{
    unsigned long paragraphs = 0;
    for (; *kib >= '0' && *kib <= '9'; ++kib)
        paragraphs = paragraphs * 10 + static_cast<unsigned long>(*kib - '0') * 64;
    dos::registers r;
    r.ax = 0x4800;
    r.bx = 0xffff;
    dos::call(r);
    const std::uint16_t largest = r.bx;
    if (largest <= paragraphs + 1)
        return;
    r = {};
    r.ax = 0x4800;
    r.bx = static_cast<std::uint16_t>(largest - paragraphs - 1);
    dos::call(r);
}

// Standard input duplicated until only `free` of this program's handles
// are left, for the program started next to inherit the rest; given back
// once it has ended.
std::uint16_t taken[20];
unsigned taken_count = 0;

void leave_handles(const char* free)
{
    unsigned long kept = 0;
    for (; *free >= '0' && *free <= '9'; ++free)
        kept = kept * 10 + static_cast<unsigned long>(*free - '0');
    unsigned& n = taken_count;
    for (dos::registers r; n < 20; ++n) {
        r = {};
        r.ax = 0x4500;
        r.bx = 0;
        dos::call(r);
        if (r.carry)
            break;
        taken[n] = r.ax;
    }
    for (; kept > 0 && n > 0; --kept)
        close_file(taken[--n]);
}

}  // namespace

int main()
{
    char out[80], err[80], status[80], program[80];
    const unsigned char* p = zok_dos_psp + 0x81;
    const unsigned char* const end = p + zok_dos_psp[0x80];
    p = word(p, end, out);
    p = word(p, end, err);
    p = word(p, end, status);
    p = word(p, end, program);
    if (program[0] == '\0') {
        put(2, "usage: RUN OUT ERR STATUS PROGRAM [TAIL]\r\n");
        return 1;
    }
    static program_start start;
    start.prepare(p, end, 0);
    keep_one_segment();
    dos::registers r;
    char room[8];
    if (environment_value("ZOK_ROOM", room))
        leave_only(room);

    bool joined = true;
    for (std::size_t i = 0; joined && (out[i] != '\0' || err[i] != '\0'); ++i)
        joined = out[i] == err[i];
    const long out_file = create_file(out);
    const long err_file = joined ? duplicate(static_cast<std::uint16_t>(out_file)) : create_file(err);
    if (out_file < 0 || err_file < 0) {
        put(2, "RUN: cannot create the output files\r\n");
        return 1;
    }
    const std::uint16_t saved_out = duplicate(1);
    const std::uint16_t saved_err = duplicate(2);
    force_handle(static_cast<std::uint16_t>(out_file), 1);
    force_handle(static_cast<std::uint16_t>(err_file), 2);
    close_file(out_file);
    close_file(err_file);
    char handles[8];
    if (environment_value("ZOK_HANDLES", handles))
        leave_handles(handles);

    start.run(program, r);
    const bool started = !r.carry;
    const std::uint16_t start_error = r.ax;
    while (taken_count > 0)
        close_file(taken[--taken_count]);

    force_handle(saved_out, 1);
    force_handle(saved_err, 2);
    close_file(saved_out);
    close_file(saved_err);

    const long status_file = create_file(status);
    if (status_file < 0)
        return 1;
    if (started) {
        r = {};
        r.ax = 0x4d00;
        dos::call(r);
        put_number(status_file, r.ax & 0xff);
    } else {
        put(status_file, "start failed ");
        put_number(status_file, start_error);
    }
    put(status_file, "\r\n");
    close_file(status_file);
    return 0;
}
