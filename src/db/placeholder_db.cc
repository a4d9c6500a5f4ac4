// Placeholder so that the library exists before its first module; remove it once the folder has real sources.
