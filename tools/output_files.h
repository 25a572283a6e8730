// The files one run of a tool writes: each appears complete or not at all, and a run that fails
// can take back everything it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin::tools {

using Bytes = std::vector<std::uint8_t>;

// Files are written unnamed (O_TMPFILE) and linked under their name once complete and on disk, so
// a process that dies at any moment leaves no partial file. Where the file system has no unnamed
// files, a hidden temporary ".NAME.XXXXXX" next to the target is used instead; the caller keeps
// signals from ending the process inside a call (see snapshot.cpp), so only SIGKILL or a crash
// can leave one behind.
//
// Replacing is two-step: Commit moves the new files into place and keeps each old one under a
// hidden name, so Discard can still give every replaced file its old content back; Keep then
// removes the old ones for good.
class OutputFiles {
public:
    // namedOnly uses the hidden temporaries even where unnamed files work (for tests).
    explicit OutputFiles(bool namedOnly = false) : namedOnly_(namedOnly) {}
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    // Removes staged files never committed and puts back what a commit never kept replaced;
    // created files stay.
    ~OutputFiles();

    // Writes a new file at path; an existing file there (even one that appears meanwhile) is
    // left alone and reported. The file counts as created by this run until Discard.
    bool Create(const std::string& path, const Bytes& bytes, std::string* error);
    // Writes the new content of path under a hidden name beside it; Commit moves it into place.
    // Until then the old file, if any, is untouched.
    bool Stage(const std::string& path, const Bytes& bytes, std::string* error);
    // Moves every staged file into place, the old files staying under hidden names until Keep or
    // Discard. Every target is checked first: when one is a folder, nothing is moved. False with
    // a reason on the first failure; what moved before it waits for Discard like a whole commit.
    bool Commit(std::string* error);
    // Ends a commit: removes the old files it replaced. Returns what could not be removed (each a
    // sentence naming the file); the new files are in place either way.
    std::vector<std::string> Keep();

    // What Discard did.
    struct Undone {
        std::size_t removed = 0;   // new files removed (created, or committed where none was)
        std::size_t restored = 0;  // replaced files that have their old content back
        std::vector<std::string> failures;  // what stays, each a sentence naming the file
    };
    // Takes back everything not kept: committed files get their old content back, staged files
    // and the files Create made are removed.
    Undone Discard();

private:
    struct Staged {
        std::string temporary;
        std::string target;
    };
    struct Replaced {
        std::string target;
        std::string old;  // the old file's hidden name; empty when there was none
    };
    bool Write(const std::string& path, const Bytes& bytes, bool stage, std::string* error);
    bool Replace(const Staged& staged, Replaced* done, int* code);
    void TakeBackCommit(Undone* undone);
    void RemoveStaged(Undone* undone);

    bool namedOnly_;
    std::vector<std::string> created_;
    std::vector<Staged> staged_;
    std::vector<Replaced> replaced_;  // committed, not yet kept
};

// One file on its own: created, or with `overwrite` replaced, once its content is complete and on
// disk. Without `overwrite` an existing file is left alone and reported. False with a reason
// naming the path in *error.
bool WriteFileAtomically(const std::string& path, const Bytes& bytes, bool overwrite,
                         std::string* error);

}  // namespace kestrin::tools
