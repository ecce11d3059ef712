// The control application's entry: AppKit loads the bundle's interface file and runs it.
#include <AppKit/AppKit.h>

int main(int argc, char** argv) {
    return NSApplicationMain(argc, const_cast<const char**>(argv));
}
