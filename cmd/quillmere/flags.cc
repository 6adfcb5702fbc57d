// Placeholder until this part of the front end is written.
