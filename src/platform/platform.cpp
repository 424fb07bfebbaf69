// Linux forms of the Windows interfaces the daemon relies on. Each concept
// has its own header and source file in this folder.
