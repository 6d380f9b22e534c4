// Whether Wine runs this program with the ANSI code page the test expects.
// Usage: ansi_code_page EXPECTED
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        printf("usage: ansi_code_page EXPECTED\n");
        return 2;
    }
    unsigned expected = static_cast<unsigned>(strtoul(argv[1], NULL, 10));
    UINT got = GetACP();
    printf("ANSI code page %u, expected %u\n", got, expected);
    return got == expected ? 0 : 1;
}
