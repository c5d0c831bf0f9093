// The board's console: everything the debug unit and the kernel print.
#pragma once
#include <functional>
#include <string>

namespace sim {

class Console {
public:
    void put(char c) {
        text_ += c;
        if (echo) echo(std::string(1, c));
    }
    void write(const std::string& s) {
        text_ += s;
        if (echo) echo(s);
    }
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }
    // Called with every piece of text as it is printed (the runner prints it live).
    std::function<void(const std::string&)> echo;

private:
    std::string text_;
};

}  // namespace sim
