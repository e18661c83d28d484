"""The Snowflake engine."""
