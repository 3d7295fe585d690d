#pragma once

// A fresh temporary folder, removed again with everything in it when the
// object goes; it can take copies of chosen plug-in files.

#include <tonepath/plugin.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

class TTempFolder {
public:
    TTempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quintune-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a folder like " + pattern);
        Path = pattern;
    }
    ~TTempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TTempFolder(const TTempFolder &) = delete;
    TTempFolder &operator=(const TTempFolder &) = delete;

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
