// A file of the running test's own in the temporary directory: its name
// carries the test's suite and name, the process and a serial number, so tests
// that run at once (ctest -j, two checkouts on one machine) never share one.
// The file is removed when the object goes.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace fixture {

class TempFile {
public:
    explicit TempFile(const std::string& suffix) : path_(unique(suffix)) {}
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

private:
    static std::string unique(const std::string& suffix) {
        static unsigned serial = 0;
        std::string name = "test";
        if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
            name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
        return ::testing::TempDir() + name + "-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + suffix;
    }

    std::string path_;
};

}  // namespace fixture
