// Scratch files for tests that go through real streams.
#ifndef TESTS_TEST_FILES_H
#define TESTS_TEST_FILES_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

// A fresh folder below the system's temporary folder, removed afterwards.
// create_directory makes it atomically and says whether it was new, so
// tests that run at the same time in several processes never share one.
class scratch_dir {
public:
    scratch_dir()
    {
        static std::mt19937_64 names{std::random_device{}()};
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto candidate = base / ("tape2voc_test_" + std::to_string(names()));
            if (std::filesystem::create_directory(candidate)) {
                dir_ = candidate;
                return;
            }
        }
        throw std::runtime_error("no scratch folder could be made in " + base.string());
    }
    ~scratch_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;

    std::string file(const std::string &name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// Opens a stream or fails the test run at once with the name.
inline FILE *open_or_throw(const std::string &name, const char *mode)
{
    FILE *f = std::fopen(name.c_str(), mode);
    if (f == nullptr) throw std::runtime_error("can't open " + name);
    return f;
}

inline void write_file(const std::string &name, const bytes &data)
{
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("can't write " + name);
}

inline bytes read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in) throw std::runtime_error("can't read " + name);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif
