#pragma once

// What a library exports besides GetInfo, read from its file's dynamic
// symbol table: every defined symbol that another object could bind to.
// A plug-in needs to export GetInfo alone; anything more can be bound by
// other libraries in the process, or bind to theirs.

#include <string>
#include <vector>

struct TExports {
    bool Read = false;          // the file's symbol table could be read
    std::string Error;          // why not
    std::vector<std::string> Others; // the names beyond GetInfo, in table order
};

TExports ExportsBeyondGetInfo(const std::string &path);
