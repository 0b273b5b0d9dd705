#include <session/OstrumTS3.h>
#include <threaded/OstrumTS3P.h>

#include <iostream>

int main() { std::cout << OstrumTS3::Escape("installed and linked") << '\n'; }
