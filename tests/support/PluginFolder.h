#pragma once

// A fresh temporary folder holding copies of chosen plug-in files, removed
// again when the object goes.

#include <tonepath/plugin.h>

#include <filesystem>
#include <string>
#include <unistd.h>

class TPluginFolder {
public:
    TPluginFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quintune-XXXXXX").string();
        Path = mkdtemp(pattern.data());
    }
    ~TPluginFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TPluginFolder(const TPluginFolder &) = delete;
    TPluginFolder &operator=(const TPluginFolder &) = delete;

    // Copies from/<fileName> in as <asName> (default: the same name).
    void Add(const std::string &from, const std::string &fileName, const std::string &asName = {})
    {
        std::filesystem::copy_file(std::filesystem::path(from) / fileName,
                                   Path / (asName.empty() ? fileName : asName),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    void AddFakes()
    {
        for (const char *name : {TP_READER_FILE_NAME, TP_DECODER_FILE_NAME, TP_OUTPUT_FILE_NAME})
            Add(FAKE_DIR, name);
    }

    std::string Str() const { return Path.string(); }

    std::filesystem::path Path;
};
