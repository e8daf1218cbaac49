// A well-behaved bot built with AddressSanitizer: class 1 at INIT, then stays put.
#include <iostream>
#include <string>

int main() {
    std::string line;
    bool first = true;
    while (std::getline(std::cin, line)) {
        if (line == ".") {
            std::cout << (first ? "1" : "MOVE 0 0") << "\n.\n" << std::flush;
            first = false;
        }
    }
}
