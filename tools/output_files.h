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
class OutputFiles {
public:
    // namedOnly uses the hidden temporaries even where unnamed files work (for tests).
    explicit OutputFiles(bool namedOnly = false) : namedOnly_(namedOnly) {}
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    ~OutputFiles();  // removes staged replacements that were never committed

    // Writes a new file at path; an existing file there (even one that appears meanwhile) is
    // left alone and reported. The file counts as created by this run until Discard.
    bool Create(const std::string& path, const Bytes& bytes, std::string* error);
    // Writes the new content of path under a hidden name beside it; Commit moves it into place.
    // Until then the old file, if any, is untouched.
    bool Stage(const std::string& path, const Bytes& bytes, std::string* error);
    // Moves every staged file into place, replacing what is there. False with a reason on the
    // first failure; staged files not yet moved stay for Discard.
    bool Commit(std::string* error);
    // Removes every file Create made and every staged file not yet committed. Returns how many
    // of the created files it removed.
    std::size_t Discard();

    std::size_t CreatedCount() const { return created_.size(); }
    std::size_t CommittedCount() const { return committed_; }

private:
    struct Staged {
        std::string temporary;
        std::string target;
    };
    bool Write(const std::string& path, const Bytes& bytes, bool stage, std::string* error);

    bool namedOnly_;
    std::vector<std::string> created_;
    std::vector<Staged> staged_;
    std::size_t committed_ = 0;
};

// One file on its own: created, or with `overwrite` replaced, once its content is complete and on
// disk. Without `overwrite` an existing file is left alone and reported. False with a reason
// naming the path in *error.
bool WriteFileAtomically(const std::string& path, const Bytes& bytes, bool overwrite,
                         std::string* error);

}  // namespace kestrin::tools
