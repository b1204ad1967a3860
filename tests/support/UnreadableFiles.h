// Paths that cannot be read as a regular file, for the tests of everything
// that opens a command file: a missing file, a folder, a file nobody may
// read, a name too long for the system, a named pipe without a writer and
// a device; all but the missing file refuse an append to a transaction
// file as well. Parametrised tests take the kinds:
//
//     class Unreadable : public ::testing::TestWithParam<qortest::UnreadableKind> {};
//     TEST_P(Unreadable, X)
//     {
//         if (qortest::RanUnprivileged(GetParam()))
//             return;
//         qortest::TempDir dir;
//         qortest::UnreadableFile f = qortest::MakeUnreadable(GetParam(), dir.Path());
//         EXPECT_TRUE(qortest::ReturnsWithin(1000, f, [&] { ... the call ... }));
//     }
//     INSTANTIATE_TEST_SUITE_P(Kinds, Unreadable, qortest::AllUnreadableKinds(), qortest::UnreadableName);
#pragma once
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace qortest {

enum UnreadableKind {
    kMissingFile,
    kFolder,
    kNoReadPermission,
    kNameTooLong,
    kNamedPipe,
    kDevice,
};

struct UnreadableFile {
    std::string path;
    int error; // the errno the opening reports
    bool fifo; // a named pipe: a blocking open would wait for a writer
};

// Creates the path of the kind in folder (a device is the system's
// /dev/null). A file without read permission is refused only to a process
// without root's privilege: see RanUnprivileged.
UnreadableFile MakeUnreadable(UnreadableKind kind, const std::string& folder);

// Root reads and writes any file and searches any folder, so what a mode
// forbids cannot be tried as root (nor by a process with the capabilities
// that override modes). There this runs the current test once more, in a
// child process of the same test program as an unprivileged user (nobody,
// or another user of the system) whose temporary folders are its own, or,
// where there is none or that user cannot reach the test program (a clone
// in a folder only root may search), as root without those capabilities.
// It fails the test when that run does not pass, and returns true: the
// caller's test ends there. Anywhere else it returns false, and the test
// goes on and tries it itself.
bool RanUnprivileged();
// The same for a test of the kind, when only an unprivileged process is
// refused it (a file nobody may read); false for any other kind.
bool RanUnprivileged(UnreadableKind kind);

// Every kind, and the test name of one.
::testing::internal::ParamGenerator<UnreadableKind> AllUnreadableKinds();
std::string UnreadableName(const ::testing::TestParamInfo<UnreadableKind>& info);

// Runs call on a thread and waits at most ms for it to return. A call that
// blocks on a named pipe (a reader waiting for a writer, or a writer for a
// reader) is then set free by opening the pipe's other end, so that a
// regression fails the test instead of hanging it. True when the call
// returned in time.
bool ReturnsWithin(int ms, const UnreadableFile& file, const std::function<void()>& call);

} // namespace qortest
