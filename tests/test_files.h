// Scratch files for tests that go through real streams.
#ifndef TESTS_TEST_FILES_H
#define TESTS_TEST_FILES_H

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

// A fresh folder below the system's temporary folder, removed afterwards.
class scratch_dir {
public:
    scratch_dir()
    {
        static int counter = 0;
        auto base = std::filesystem::temp_directory_path();
        do
            dir_ = base / ("tape2voc_test_" + std::to_string(std::rand()) + "_" +
                           std::to_string(++counter));
        while (std::filesystem::exists(dir_));
        std::filesystem::create_directories(dir_);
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

inline void write_file(const std::string &name, const bytes &data)
{
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

inline bytes read_file(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#endif
