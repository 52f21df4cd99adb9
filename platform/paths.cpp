// Placeholder translation unit so the platform library is never empty.
