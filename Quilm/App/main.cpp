#include "DocumentExtraction.h"
#include "QuilmApp.h"

#include <cstring>

int main(int argc, char *argv[])
{
    // Started by ourselves to read one document's text under limits (see DocumentExtraction).
    if (argc > 1 && std::strcmp(argv[1], DocumentExtraction::childArgument) == 0)
        return DocumentExtraction::childMain(argc, argv);
    return QuilmApp::main(argc, argv);
}
