// The start-up floor: a C++ program that does nothing, built and linked as torvin-convert is.
int main()
{
    return 0;
}
