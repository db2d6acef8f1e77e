// The start-up floor of a program that uses the standard streams (as the command line does,
// through CLI11): it only includes <iostream>, whose set-up (the streams and the locale) runs
// before main. Built and linked as torvin-convert is.
#include <iostream>

int main()
{
    return 0;
}
