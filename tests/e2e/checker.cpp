#include "checker.hpp"

#include <algorithm>

namespace launch_cases {

std::string observed::field(const std::string& key) const
{
    const auto found = record.find(key);
    return found == record.end() ? "(absent)" : found->second;
}

std::string harness::skip_reason(const launch_case&) { return {}; }

std::string harness::compared_name(const std::string& name) const { return name; }

std::string harness::arg0_fault(const launch_case& c, const std::string& arg0) const
{
    return arg0 == c.main ? std::string() : "arg0 is \"" + arg0 + "\", not \"" + c.main + "\"";
}

namespace {

// The name a path in a row gives among the working directory's entries.
std::string top_of(const char* name)
{
    const std::string n = name;
    return n.substr(0, n.find('/'));
}

// The files a row sets up, the working directory and folders aside.
std::vector<const entry*> files_of(const launch_case& c)
{
    std::vector<const entry*> files;
    for (const entry& e : c.files) {
        if (e.name == nullptr)
            break;
        if (!e.is_folder)
            files.push_back(&e);
    }
    return files;
}

const entry* set_up_as(const launch_case& c, const std::string& name)
{
    for (const entry* e : files_of(c)) {
        if (e->name == name)
            return e;
    }
    return nullptr;
}

// The names the working directory must hold after the run, as compared.
std::vector<std::string> must_hold(const harness& h, const launch_case& c)
{
    std::vector<std::string> listed;
    const auto list = [&](const std::string& name) {
        const std::string n = h.compared_name(name);
        if (std::find(listed.begin(), listed.end(), n) == listed.end())
            listed.push_back(n);
    };
    const auto unlist = [&](const std::string& name) {
        listed.erase(std::remove(listed.begin(), listed.end(), h.compared_name(name)), listed.end());
    };
    for (const entry& e : c.files) {
        if (e.name != nullptr && std::string(e.name) != ".")
            list(top_of(e.name));
    }
    if (c.main != nullptr)
        list(c.main);
    for (const after_run& a : c.after) {
        if (a.name == nullptr)
            break;
        if (a.is == state::gone)
            unlist(top_of(a.name));
        else
            list(top_of(a.name));
    }
    std::sort(listed.begin(), listed.end());
    return listed;
}

void check_streams_and_record(harness& h, const launch_case& c, const observed& o)
{
    EXPECT_EQ(o.status, std::to_string(h.status_low_8_bits ? c.status & 0xff : c.status));
    EXPECT_EQ(o.out, out_of(c, h.line_end));
    EXPECT_EQ(o.err, err_of(c, o.pid, h.line_end));
    EXPECT_EQ(o.main_ran, c.starts);
    if (o.main_ran && c.main != nullptr) {
        EXPECT_EQ(h.arg0_fault(c, o.field("arg0")), "");
        const std::optional<std::string> dft = h.bytes("ZOK.DFT");
        EXPECT_EQ(o.field("line1"), dft ? dft->substr(0, dft->find("\r\n")) : "(none)");
    }
}

void check_after(harness& h, const launch_case& c)
{
    for (const after_run& a : c.after) {
        if (a.name == nullptr)
            break;
        SCOPED_TRACE(a.name);
        const std::optional<std::string> now = h.bytes(a.name);
        if (a.is == state::gone) {
            EXPECT_FALSE(now.has_value()) << "still there";
            continue;
        }
        if (a.is == state::kept)
            continue;  // with every other file set up, in check_untouched
        const entry* from = set_up_as(c, a.from != nullptr ? a.from : a.name);
        ASSERT_NE(from, nullptr) << "a row renews a file from one it did not set up";
        if (!now) {
            ADD_FAILURE() << "no such file after the run";
            continue;
        }
        EXPECT_EQ(renewal_fault(*now, str(from->content), a), "");
    }
}

// Every file set up and not renewed is the same file, untouched.
void check_untouched(harness& h, const launch_case& c, const std::map<std::string, std::string>& before)
{
    for (const entry* e : files_of(c)) {
        if (changes(c, e->name))
            continue;
        SCOPED_TRACE(e->name);
        const std::optional<std::string> now = h.bytes(e->name);
        if (!now) {
            ADD_FAILURE() << "the file is gone";
            continue;
        }
        EXPECT_EQ(*now, str(e->content));
        EXPECT_EQ(h.identity(e->name), before.at(e->name));
    }
}

}  // namespace

std::string row_name(const ::testing::TestParamInfo<const launch_case*>& row) { return test_name(row.param->name); }

void check_row(harness& h, const launch_case& c)
{
    SCOPED_TRACE(c.name);
    const std::string why = h.skip_reason(c);
    if (!why.empty())
        GTEST_SKIP() << why;

    h.set_up(c, false);
    if (::testing::Test::HasFatalFailure())
        return;
    std::map<std::string, std::string> before;
    for (const entry* e : files_of(c))
        before[e->name] = h.identity(e->name);
    const observed o = h.run(c, false);
    check_streams_and_record(h, c, o);
    check_after(h, c);
    check_untouched(h, c, before);
    std::vector<std::string> names;
    for (const std::string& n : h.names())
        names.push_back(h.compared_name(n));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, must_hold(h, c));

    if (!runs_joined(c))
        return;
    SCOPED_TRACE("standard output and error to one file");
    h.set_up(c, true);
    if (::testing::Test::HasFatalFailure())
        return;
    const observed j = h.run(c, true);
    EXPECT_EQ(j.out, out_of(c, h.line_end) + err_of(c, j.pid, h.line_end));
    EXPECT_EQ(j.err, "");
}

}  // namespace launch_cases
