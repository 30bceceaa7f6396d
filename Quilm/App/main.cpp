#include "QuilmApp.h"

int main(int argc, char *argv[])
{
    return QuilmApp::main(argc, argv);
}
