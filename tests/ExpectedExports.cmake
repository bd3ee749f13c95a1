# The nine exports of the library, sorted, for the export checks of both builds.
set(expected InitialiseKeelway InitializeKeelwayErrorLoggerThread SendToKeelway
    SetErrorLogDrainerEnableKW SetErrorLogDrainerFileSizeKW SetKeelwayState StartKeelway
    StopKeelway SynchronizeKeelwayInfo)
list(SORT expected)
