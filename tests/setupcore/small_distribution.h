// A small distribution for the install and wizard tests: every file the
// setup copies, with bytes of its own, the "_" ones compressed with
// mscompress.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "install.h"
#include "sandbox.h"

// Bytes that compress (repeated names) with every byte value among them.
inline std::string SampleContent(const std::string& name, size_t size) {
    std::string s;
    unsigned x = static_cast<unsigned>(name.size()) * 7919u;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += (x >> 28) < 6 ? name + " " : std::string(1, static_cast<char>(x >> 20));
    }
    s.resize(size);
    return s;
}

// Compresses file into file + "_" (the original stays).
inline void Compress(const std::filesystem::path& file) {
    const std::string command = "mscompress '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Makes the distribution in folder; returns each installed file's bytes by
// its installed name.
inline std::map<std::string, std::string> MakeDistribution(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::map<std::string, std::string> installed;
    for (const DistributionFile& f : DistributionFiles()) {
        std::string source = f.source;
        const std::string bytes = SampleContent(f.target, 3000 + 1000 * installed.size());
        installed[f.target] = bytes;
        if (source.back() == '_') {
            source.pop_back();
            WriteWholeFile(folder / source, bytes);
            Compress(folder / source);
            std::filesystem::remove(folder / source);
        } else {
            WriteWholeFile(folder / source, bytes);
        }
    }
    return installed;
}
