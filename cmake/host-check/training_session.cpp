// Needs the training-session runtime's library at link time: the client's constructor lives there.
#include <vexa/draxistrainingsessionruntime/DraxisTrainingSessionRuntimeClient.h>

int main() {
    Vexa::DraxisTrainingSessionRuntime::DraxisTrainingSessionRuntimeClient client;
    return 0;
}
