// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a fuzz target once on each given input file, or on every file in each
// given folder: how the saved findings are replayed without libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

int main (int argc, char** argv)
{
    namespace fs = std::filesystem;

    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const fs::path path (argv[i]);
        if (fs::is_directory (path))
        {
            for (const auto& entry : fs::directory_iterator (path))
                if (entry.is_regular_file())
                    inputs.push_back (entry.path());
        }
        else
        {
            inputs.push_back (path);
        }
    }
    std::sort (inputs.begin(), inputs.end());

    if (inputs.empty())
    {
        std::fprintf (stderr, "no inputs given\n");
        return 1;
    }

    for (const auto& path : inputs)
    {
        std::ifstream file (path, std::ios::binary);
        const std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        std::printf ("replaying %s\n", path.filename().c_str());
        std::fflush (stdout);
        LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
    }

    std::printf ("%zu inputs replayed\n", inputs.size());
    return 0;
}
