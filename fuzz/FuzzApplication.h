#pragma once
// The script engine needs an application object, as it has in the program.
#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static int count = 1;
    static char* arguments[] = {(*argv)[0], nullptr};
    static QCoreApplication application(count, arguments);
    return 0;
}
