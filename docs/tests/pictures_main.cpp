// Redraws the pictures of docs/rules.md: docs_pictures docs/pictures
#include "pictures.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: docs_pictures FOLDER\n", stderr);
        // Exit code 2 marks a wrong call and 1 a failed drawing, so a calling script can tell them
        // apart.
        return 2;
    }
    if (auto drawn = docs::draw_pictures(argv[1]); !drawn) {
        std::fprintf(stderr, "docs_pictures: %s\n", drawn.error().c_str());
        return 1;
    }
    return 0;
}
