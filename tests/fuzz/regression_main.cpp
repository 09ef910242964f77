// Runs one fuzz target over its kept inputs without libFuzzer, so that every build checks them: the
// seeds, the corpus and the crashes found so far (tests/fuzz/seeds/<target>, corpus/<target>,
// crashes/<target>), or the files and folders given as arguments. A broken property aborts; an empty run
// fails.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace
{

void collect(const fs::path& root, std::vector<fs::path>& files)
{
    if (fs::is_regular_file(root)) {
        files.push_back(root);
        return;
    }
    if (!fs::is_directory(root))
        return;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
            files.push_back(entry.path());
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<fs::path> roots;
    std::string logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc) {
            // As a Qt Test program takes it ("-o FILE,FORMAT"), so the Wine test runner reads the log.
            logPath = std::string(argv[++i]);
            logPath = logPath.substr(0, logPath.find(','));
        } else {
            roots.emplace_back(arg);
        }
    }
    if (roots.empty()) {
        const fs::path inputs(BRINDOCK_FUZZ_INPUTS);
        for (const char* kind : {"seeds", "corpus", "crashes"})
            roots.push_back(inputs / kind / BRINDOCK_FUZZ_TARGET);
    }
    std::vector<fs::path> files;
    for (const auto& root : roots)
        collect(root, files);
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "%s: no inputs found\n", BRINDOCK_FUZZ_TARGET);
        return 1;
    }
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", BRINDOCK_FUZZ_TARGET, file.string().c_str());
            return 1;
        }
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A copy of exactly the input's size, so that AddressSanitizer sees a read past its end.
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    }
    std::FILE* log = logPath.empty() ? stdout : std::fopen(logPath.c_str(), "w");
    if (!log)
        return 1;
    std::fprintf(log, "%s: %zu inputs passed\n", BRINDOCK_FUZZ_TARGET, files.size());
    return log == stdout || std::fclose(log) == 0 ? 0 : 1;
}
