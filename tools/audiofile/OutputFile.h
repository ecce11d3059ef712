// The file a tool writes its output to, written whole or not at all without replacing anything
// the output's path names but a plain file:
// - a regular file, or a name that does not exist yet, is written under a temporary name beside
//   it and takes its name at Commit; an existing file keeps its mode (and, where the tool may
//   give it, its owner);
// - a symbolic link is written through: the file it names is the one written (beside it the
//   temporary), and the link stays;
// - a device, a FIFO or another special file is written in place; where it cannot seek (a
//   FIFO, a terminal) what is written waits in an unnamed temporary file until Commit sends it.
// Every failure, a full device's included, is a message naming the path.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

class COutputFile {
public:
    COutputFile() = default;
    ~COutputFile();  // not committed: nothing replaced, the temporary removed
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    bool Open(const std::string& path, std::string* error);
    // Where to write: a stream that can seek, whatever the path names.
    std::FILE* File() const { return m_pFile; }
    // Writes at the stream's place; false with the message of the first failure (which also
    // fails Commit).
    bool Write(const void* data, size_t size, std::string* error);
    // Everything written is flushed and reaches the path.
    bool Commit(std::string* error);
    // Nothing reaches the path (a file written in place keeps what was written).
    void Discard();

private:
    bool Fail(const std::string& what, int error, std::string* message);

    std::string m_path;       // as the tool was given it
    std::string m_final;      // the file it names, past every link
    std::string m_temporary;  // beside the file it replaces; empty when written in place
    std::FILE* m_pFile = nullptr;
    int m_nTarget = -1;  // the special file that cannot seek, written at Commit
    int m_nFailure = 0;  // the error of the first write that failed
};

// Whether the two paths name one file (the same device and inode, through links); false when
// either does not exist.
bool SameFile(const std::string& a, const std::string& b);

// False with a message when `output` names the same file as one of `inputs`: a run would replace
// what it reads.
bool CheckOutputIsNoInput(const std::string& output, const std::vector<std::string>& inputs,
                          std::string* error);
