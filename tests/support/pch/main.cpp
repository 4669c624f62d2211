// Only here to give the shared test precompiled header a target to be built in.
int main() {
    return 0;
}
