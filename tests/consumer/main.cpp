#include <OstrumTS3/OstrumTS3.h>
#include <OstrumTS3/OstrumTS3P.h>
#include <OstrumTS3/SshTransport.h>

#include <iostream>

int main() { std::cout << OstrumTS3::Escape("installed and linked") << '\n'; }
