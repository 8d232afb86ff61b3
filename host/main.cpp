/*
 * Entry point: passes the command line to run_application and returns its exit status.
 */
#include "application.h"

int main(int argc, char** argv)
{
    return zorv::host::run_application(argc, argv);
}
