// Placeholder for a library folder whose sources are still to come.
