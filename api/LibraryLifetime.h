#pragma once

// How attach treats the error log's directory and file.
enum class LogPreparation {
    AtAttach,      // prepared by the attach itself
    AtFirstCall,   // left to the first export (KeelwayPrepareLog): under a loader lock, the owner
                   // and access-list checks could load other libraries
};

// Creates the three globals in order: utility manager (with its error log prepared, or left to
// the first export), consumer interface, controller. An object that cannot be created leaves its
// global null. Run by the shared library's load; tests call it themselves in their own working
// directory.
void KeelwayAttach(LogPreparation ePreparation = LogPreparation::AtAttach);

// Prepares the error log that attach left to the first export; nothing once it is done. Called
// by every export inside the gate; concurrent calls wait for the one that prepares it.
void KeelwayPrepareLog();

// Closes the exports' gate and waits for the calls inside to leave; then destroys the
// controller, the consumer interface and the utility manager, each only if it exists, and nulls
// each global right after. Run at unload and after a successful stop; once closed, every export
// returns -1 and touches nothing until the next attach opens the gate again.
// REQUIRES: the calling thread is inside no export.
void KeelwayDetach();
