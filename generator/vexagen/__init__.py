"""Code generator for the Vexa service client libraries."""
